// The libFuzzer entry of one target, chosen when it is built (-DORLO_FUZZ_TARGET=name).
#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orlo::fuzz::ORLO_FUZZ_TARGET(data, size);
}
