// Handing addresses, files and folders to the programs the user chose for
// them, and starting a named program: the shell's ShellExecuteExW and
// SHOpenFolderAndSelectItems, and CreateProcessW. Any thread; each returns
// once Windows has taken the request, without waiting for the program.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::platform::win32 {

// The handler's default verb on `target` (an address or a path), shown
// normally; the error is the system's words and code.
VoidResult open_with_default_handler(std::wstring_view target);

// Explorer shows each folder holding the items with those items selected;
// a folder it cannot show is opened with its default handler instead.
VoidResult show_items_in_explorer(const std::vector<std::filesystem::path>& items);

// One argument as CommandLineToArgvW (and the C runtime) read it back
// whole: quoted when it is empty or holds white space or a quote, with the
// backslashes before a quote, and before the closing quote, doubled.
std::wstring command_line_argument(std::wstring_view argument);

// The command line that starts `program` with exactly `argument`. The
// program's name ends at its closing quote, so it cannot hold one.
std::expected<std::wstring, std::string> program_command_line(std::wstring_view program,
                                                              std::wstring_view argument);

// `program` found as CreateProcessW finds a program without a path (the
// program's folder, the system's folders, then PATH), started with exactly
// one argument and no shell between.
VoidResult launch_program_with_argument(const std::string& program, const std::string& argument);

}  // namespace quorvane::platform::win32
