// The one reader of JSON that a page sends: call bodies over the ipc
// protocol and messages over the message channel. Any frame can send such
// text, so nesting is bounded while it is read: every later copy, dump or
// walk of a page's value recurses at most this deep.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvane::bridge {

// How many arrays and objects a page's value may nest: Chromium's JSON
// reader stops at the same depth, so no page that works in a browser's
// engine needs more.
inline constexpr std::size_t page_json_depth_limit = 200;

// The value, or the text that says why it is refused: the reader's message
// for bad syntax or a number too large, or that the value nests deeper than
// the limit. `envelope_levels` are the levels the format itself wraps the
// page's value in (the message channel's object is one), allowed on top.
std::expected<nlohmann::json, std::string> parse_page_json(std::string_view text,
                                                           std::size_t envelope_levels = 0);

}  // namespace quorvane::bridge
