/*
 * Holds two scoped environment variables for the object's lifetime, so destruction restores both.
 */
#include "support/user_folders_redirect.hpp"

#include "support/scoped_variable.hpp"

namespace quorvane::testing {

struct UserFoldersRedirect::Saved {
  ScopedVariable config;
  ScopedVariable data;
};

UserFoldersRedirect::UserFoldersRedirect(const std::filesystem::path& config,
                                         const std::filesystem::path& data)
    : saved_(new Saved{{"XDG_CONFIG_HOME", config.string()}, {"XDG_DATA_HOME", data.string()}}) {}

// Defaulted here because unique_ptr can delete Saved only where the type is complete.
UserFoldersRedirect::~UserFoldersRedirect() = default;

}  // namespace quorvane::testing
