#include "bridge/page_json.hpp"

#include <utility>
#include <vector>

namespace quorvane::bridge {
namespace {

using json = nlohmann::json;

// Builds the value as the reader reports it, refusing the first array or
// object that would nest deeper than allowed: a value of ten million "["
// stops after the limit, before it costs memory or stack.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(std::size_t depth_limit) : depth_limit_(depth_limit) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(std::move(value)); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool key(json::string_t& name) {
    // A name given twice keeps its last value, as the reader's own does.
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& error) {
    error_ = error.what();
    return false;
  }

  std::expected<json, std::string> result(bool parsed) && {
    if (!parsed) return std::unexpected(std::move(error_));
    return std::move(root_);
  }

 private:
  // Where the next value goes: the root, the open array's end, or the
  // member whose name came last.
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json::value_t type) {
    if (open_.size() == depth_limit_) {
      error_ = "a value nests more than " + std::to_string(page_json_depth_limit) +
               " arrays and objects deep";
      return false;
    }
    // Only the innermost open value grows, so pointers to the others hold.
    open_.push_back(place(json(type)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::size_t depth_limit_;
  json root_;
  std::vector<json*> open_;
  json* member_ = nullptr;
  std::string error_;
};

}  // namespace

std::expected<json, std::string> parse_page_json(std::string_view text,
                                                 std::size_t envelope_levels) {
  DepthLimitedBuilder builder(page_json_depth_limit + envelope_levels);
  const bool parsed = json::sax_parse(text, &builder);
  return std::move(builder).result(parsed);
}

}  // namespace quorvane::bridge
