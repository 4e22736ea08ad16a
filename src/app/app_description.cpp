#include "app/app_description.hpp"

#include "app/build_config.hpp"
#include "app/fatal_stop.hpp"

namespace quorvane::app {

std::string identifier_for_domain(std::string_view domain) {
  std::string identifier;
  while (!domain.empty()) {
    const auto dot = domain.rfind('.');
    const auto label = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    identifier.append(label).push_back('.');
    domain = dot == std::string_view::npos ? std::string_view{} : domain.substr(0, dot);
  }
  return identifier + "desktop";
}

std::string chat_url_for_domain(std::string_view domain) {
  return "https://" + std::string(domain) + "/chat";
}

AppDescription build_app_description() {
  auto version = parse_semantic_version(build_config::version);
  if (!version) fatal_stop("invalid package version: " + version.error());
  auto access_rules = access::build_access_rules(build_config::service_domain);
  if (!access_rules) fatal_stop("invalid access rules: " + access_rules.error());

  return AppDescription{
      .configuration =
          {
              .product_name = std::string(build_config::product_name),
              .version = std::string(build_config::version),
              .identifier = identifier_for_domain(build_config::service_domain),
              .frontend_url = chat_url_for_domain(build_config::service_domain),
              .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                               "icons/icon.ico"},
          },
      .package =
          {
              .name = std::string(build_config::product_name),
              .version = std::move(*version),
              .authors = std::string(build_config::authors),
              .description = std::string(build_config::description),
              .internal_name = std::string(build_config::internal_name),
          },
      .access_rules = std::move(*access_rules),
  };
}

AppDescription build_app_description(platform::Port& port) {
  AppDescription description = build_app_description();
  description.default_window_icon = default_window_icon(
      port.large_icon_size(), [&port](std::uint32_t size) { return port.program_icon(size); });
  return description;
}

}  // namespace quorvane::app
