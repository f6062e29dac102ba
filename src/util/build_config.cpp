/*
 * Holds the single settings object, built on the first call.
 */
#include "util/build_config.hpp"

namespace orlo {

BuildConfig& build_config() {
  static BuildConfig cfg;
  return cfg;
}

}  // namespace orlo
