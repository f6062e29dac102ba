/*
 * Picks a skill pack's display category from the first source that gives one: the category stored
 * in the manifest, the id prefix, the tag table, the id table, and finally "Other". The first
 * match ends the search, so the order of rows in both tables decides the result. Comparison is
 * case-sensitive throughout.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "skills/store.hpp"

namespace orlo::skills {

namespace {

// Both fields are views and own no text. The string literals in the tables live as long as the
// program, whereas a rule built from temporary strings would dangle.
struct TagRule {
  std::vector<std::string_view> tags;
  std::string_view category;
};

// Tried in this order, each against every tag.
const std::array<TagRule, 7> kTagRules = {{
    {{"go", "golang", "rust", "swift", "python", "typescript", "ruby", "perl", "cpp", "c++", "csharp", "fsharp", "java",
      "kotlin", "dart", "flutter", "php"},
     "Development"},
    {{"django", "laravel", "spring", "react", "nextjs", "angular", "vue", "nuxt", "nestjs", "quarkus", "prisma",
      "mysql", "redis", "clickhouse"},
     "Frameworks"},
    {{"devops", "deployment", "docker", "kubernetes", "ci", "cd", "homelab", "networking", "infrastructure"},
     "DevOps & Infra"},
    {{"ai", "ml", "llm", "agent", "agentic", "machine-learning", "pytorch", "mcp", "orchestration"}, "AI & ML"},
    {{"business", "fintech", "ecommerce", "investor", "planning", "strategy", "marketing", "social", "logistics",
      "project-management", "seo"},
     "Business"},
    {{"design", "css", "frontend", "ui", "ux", "motion", "animation"}, "Design & Frontend"},
    {{"testing", "security", "code-review", "benchmarking", "quality", "documentation", "e2e"}, "Quality & Security"},
}};

struct IdRule {
  std::vector<std::string_view> parts;
  std::string_view category;
};

// Parts match anywhere in the id, so "ai-" hits "ai-helper" and also "thai-recipes", but not
// "mail-tools".
const std::array<IdRule, 3> kIdRules = {{
    {{"frontend", "css", "design"}, "Design & Frontend"},
    {{"agent", "ai-", "llm"}, "AI & ML"},
    {{"business", "fintech", "ecommerce"}, "Business"},
}};

}  // namespace

std::string skill_pack_category(const records::SkillPackManifest& manifest) {
  if (!manifest.category.empty()) return manifest.category;
  if (manifest.id.starts_with("vantel-")) return "Vantel";
  // Rows are the outer loop, so row order beats the pack's tag order: tags {"css", "react"} give
  // "Frameworks", whose row comes before "Design & Frontend".
  for (const auto& rule : kTagRules) {
    for (const auto& tag : manifest.tags)
      if (std::find(rule.tags.begin(), rule.tags.end(), tag) != rule.tags.end()) return std::string(rule.category);
  }
  for (const auto& rule : kIdRules) {
    for (auto part : rule.parts)
      if (manifest.id.find(part) != std::string::npos) return std::string(rule.category);
  }
  return "Other";
}

}  // namespace orlo::skills
