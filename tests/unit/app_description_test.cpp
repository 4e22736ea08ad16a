/*
 * Checks the program's built-in description: the identifier derived from a domain, the
 * configuration and package data, and the access rules it carries. Some literals depend on each
 * other: chat.quorvane.desktop is what the first test gets from quorvane.chat, and the version
 * appears both as text and as numbers.
 */
#include "app/app_description.hpp"

#include <gtest/gtest.h>

namespace quorvane::app {
namespace {

TEST(AppDescription, IdentifierReversesTheDomainLabels) {
  struct Case {
    std::string domain, identifier;
  };
  // The labels are reversed and "desktop" is put at the end, so eu.quorvane.chat becomes chat,
  // quorvane, eu, desktop.
  for (const Case& c : std::vector<Case>{{"quorvane.chat", "chat.quorvane.desktop"},
                                         {"eu.quorvane.chat", "chat.quorvane.eu.desktop"},
                                         {"a.b", "b.a.desktop"}}) {
    EXPECT_EQ(identifier_for_domain(c.domain), c.identifier);
  }
}

TEST(AppDescription, DescribesTheProgram) {
  const AppDescription description = build_app_description();
  const Configuration& configuration = description.configuration;
  EXPECT_EQ(configuration.product_name, "Quorvane");
  EXPECT_EQ(configuration.version, "1.0.0");
  EXPECT_EQ(configuration.identifier, "chat.quorvane.desktop");
  EXPECT_EQ(configuration.frontend_url, "https://quorvane.chat/chat");
  EXPECT_FALSE(configuration.global_api_object);
  EXPECT_FALSE(configuration.freeze_prototype);
  EXPECT_EQ(configuration.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.ico"}));

  const PackageInfo& package = description.package;
  EXPECT_EQ(package.name, "Quorvane");
  EXPECT_EQ(package.version, (SemanticVersion{1, 0, 0, {}, {}}));
  EXPECT_EQ(package.description, "Quorvane for Windows");
  EXPECT_EQ(package.internal_name, "quorvane");
  EXPECT_FALSE(package.authors.empty());

  EXPECT_EQ(description.bridge_pattern, BridgePattern::brownfield);
  // The same sizes as in the access table tests, so the description must carry the full rule set.
  EXPECT_EQ(description.access_rules.manifests.size(), 12u);
  EXPECT_EQ(description.access_rules.grants.allowed.size(), 1u);
}

}  // namespace
}  // namespace quorvane::app
