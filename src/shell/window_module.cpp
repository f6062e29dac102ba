#include "shell/window_module.hpp"
#include "util/write_all.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

// The module's image, embedded at build time (generated/window_module_image.cpp).
extern "C" const unsigned char orlo_window_image_begin[] __attribute__((visibility("hidden")));
extern "C" const unsigned char orlo_window_image_end[] __attribute__((visibility("hidden")));

namespace orlo::shell {

namespace {

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

std::atomic<const WindowModule*> g_module{nullptr};

std::string load_error(const std::string& why) { return "the window module could not be loaded: " + why; }

// An anonymous in-memory file holding `image`, or -1 with errno set.
int image_file(std::span<const unsigned char> image) {
  // Kernels that know MFD_EXEC want it for a file that will be mapped executable; older ones
  // refuse the flag.
  int fd = ::memfd_create("orlo-window", MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("orlo-window", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (int e = write_all(fd, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())); e != 0) {
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

std::span<const unsigned char> embedded_window_module() {
  return {orlo_window_image_begin, static_cast<std::size_t>(orlo_window_image_end - orlo_window_image_begin)};
}

Result<const WindowModule*> load_window_module_image(std::span<const unsigned char> image) {
  int fd = image_file(image);
  if (fd < 0) return fail(load_error(std::strerror(errno)));
  // Lazy binding, and no call into the module before its build is checked: a module of another
  // build is refused instead of calling into symbols whose meaning changed. A refused module is
  // never unmapped (RTLD_NODELETE): unloading it would unload the libraries it pulled in while
  // their load-time allocations are still held.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    std::string why = ::dlerror();
    ::close(fd);
    return fail(load_error(why));
  }
  using BuildId = const char* (*)();
  auto module_build = reinterpret_cast<BuildId>(::dlsym(handle, "orlo_window_module_build_id"));
  const std::string module_id = module_build ? module_build() : "none";
  // From here on the descriptor stays open, also for a refused image: its number is the
  // image's name to the dynamic loader, which may keep even a closed module mapped (C++ unique
  // symbols), and a later image under a reused number would be taken for it.
  if (module_id != program_build_id()) {
    ::dlclose(handle);
    return fail("the window module does not belong to this program (module build " + module_id + ", program build " +
                std::string(program_build_id()) + ")");
  }
  using Entry = const WindowModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "orlo_window_module"));
  if (!entry) {
    ::dlclose(handle);
    return fail(load_error("it has no entry point"));
  }
  return entry();  // loaded for the life of the process
}

const WindowModule* load_window_module(std::string* error) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  if (auto* m = g_module.load()) return m;
  auto loaded = load_window_module_image(embedded_window_module());
  if (!loaded) {
    if (error) *error = loaded.error();
    return nullptr;
  }
  g_module = *loaded;
  return *loaded;
}

const WindowModule* loaded_window_module() { return g_module.load(); }

}  // namespace orlo::shell
