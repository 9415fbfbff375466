# shellcheck shell=bash
# The wine settings every Windows run of the project shares, sourced by the
# scripts that start wine (tools/lib/wine.sh, tools/wine-run.sh, the Windows
# suite's tests): no desktop integration or menu entries of the host for
# what wine installs, and no .NET or HTML engine to offer to download.
VANTELO_WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
