#include <gtest/gtest.h>

#include "core/command.hpp"

TEST(Dispatch, TableNamesAreValid) {
  for (const auto& row : orlo::core::command_table()) {
    EXPECT_GE(row.name.size(), 7u);
    EXPECT_LE(row.name.size(), 29u);
  }
}
