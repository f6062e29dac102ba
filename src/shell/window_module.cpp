#include "shell/window_module.hpp"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace orlo::shell {

namespace {

std::atomic<const WindowModule*> g_module{nullptr};

std::filesystem::path module_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::current_path() : exe.parent_path()) / "liborlo-window.so";
}

}  // namespace

const WindowModule* load_window_module(std::string* error) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  if (auto* m = g_module.load()) return m;
  const auto path = module_path();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = std::string("the window module could not be loaded: ") + ::dlerror();
    return nullptr;
  }
  using Entry = const WindowModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "orlo_window_module"));
  if (!entry) {
    if (error) *error = "the window module has no entry point: " + path.string();
    return nullptr;
  }
  g_module = entry();  // kept loaded for the life of the process
  return g_module.load();
}

const WindowModule* loaded_window_module() { return g_module.load(); }

}  // namespace orlo::shell
