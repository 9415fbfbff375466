// File names of the libraries the binding layer opens by name, one set per
// operating system, so a port changes them here and nowhere else.
#ifndef VELSYSCFG_BINDING_LIBRARY_NAMES_H
#define VELSYSCFG_BINDING_LIBRARY_NAMES_H

namespace velsyscfg::names {

#if defined(_WIN32)
inline constexpr char service[] = "velsyscfg.dll";
inline constexpr char runtime[] = "quornrte.dll";
inline constexpr char runtime_fallback[] = "quorn_harbrt.dll";
#else
inline constexpr char service[] = "libvelsyscfg.so.1";
inline constexpr char runtime[] = "libquornrte.so.1";
inline constexpr char runtime_fallback[] = "libquorn_harbrt.so.1";
#endif

// Entries looked up by name in the run-time module.
inline constexpr char acquire_hook[] = "__Quorn_Resource_Acquire";
inline constexpr char release_hook[] = "__Quorn_Resource_Release";
inline constexpr char error_string_buffer[] = "GetThreadLocalErrorStringBuffer";

}  // namespace velsyscfg::names

#endif
