#!/usr/bin/env bash
# The installed documents as a reader finds them: the build installed into
# a scratch prefix, every relative link of every Markdown document under
# share/doc/vantelo names a file that is installed too, and each man page
# the documents name is there.
#   installed_docs_test.sh BUILD_DIR
#   installed_docs_test.sh --prefix PREFIX   an installed tree as it is
#                                            (tools/package-check.sh: ROOT/usr)
set -euo pipefail
if [[ ${1:-} == --prefix ]]; then
  prefix=$2
else
  scratch=$(mktemp -d)
  trap 'rm -rf -- "$scratch"' EXIT
  prefix=$scratch/prefix
  cmake --install "$1" --prefix "$prefix" >/dev/null
fi
docs=$prefix/share/doc/vantelo
[[ -f $docs/docs/user-guide.md ]] || { echo "no share/doc/vantelo/docs/user-guide.md" >&2; exit 1; }
broken=0
while IFS= read -r doc; do
  while IFS= read -r link; do
    target=${link%%#*}
    [[ -z $target || $target == *://* ]] && continue
    [[ -e $(dirname "$doc")/$target ]] || { echo "${doc#"$prefix"/}: broken link ($link)" >&2; broken=1; }
  done < <(grep -o '\]([^)]*)' "$doc" | sed 's/^](//; s/)$//')
done < <(find "$docs" -name '*.md')
for page in man1/vantelo.1 man1/velsyscfg.1 man5/vantelo-script.5 man5/velsyscfg-system.5; do
  [[ -f $prefix/share/man/$page.gz ]] || { echo "no man page share/man/$page.gz" >&2; broken=1; }
done
exit "$broken"
