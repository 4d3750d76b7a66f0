// PortAudio prints a line to stderr for every failed step inside its host APIs ("Expression
// 'ret' failed in 'src/hostapi/alsa/pa_linux_alsa.c', line: 3355"), a dozen for one lost
// device, and offers no hook for it in the shared library. Its only way out to stderr is
// vfprintf, so the program's own vfprintf drops exactly those lines and hands everything else
// to the C library's.
// Design note: moving fd 2 onto a pipe read by a filter thread would catch them too, but
// loses what was still in the pipe when the process dies, the lines that matter most.
// On Windows the library is linked in whole and built without those lines: nothing to drop.
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ostrel {
// Referenced by the audio code so that the linker takes this file from the library.
void keep_portaudio_quiet() {}
}  // namespace ostrel

#ifndef _WIN32
namespace {

using VfprintfFunction = int (*)(FILE*, const char*, va_list);

bool is_portaudio_failure_line(const char* format) {
  // PortAudio's PA_ENSURE/PA_UNLESS pass the whole line as the format, with no arguments.
  return format && std::strncmp(format, "Expression '", 12) == 0 && std::strstr(format, "' failed in 'src/");
}

}  // namespace

extern "C" int vfprintf(FILE* __restrict stream, const char* __restrict format, va_list arguments) {
  static const auto next = reinterpret_cast<VfprintfFunction>(dlsym(RTLD_NEXT, "vfprintf"));
  if (stream == stderr && is_portaudio_failure_line(format)) return 0;
  return next ? next(stream, format, arguments) : -1;
}
#endif
