/*
 * Hands the command line to `orlo::core::run` and returns its result.
 */
#include "core/run.hpp"

int main(int argc, char** argv) { return orlo::core::run(argc, argv); }
