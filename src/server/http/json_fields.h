// Reading the JSON bodies of requests: parsing without exceptions, and the
// optional text members the bodies hold.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::server {

// The parsed body, or nullopt when it is not JSON.
std::optional<boost::json::value> ParseJson(std::string_view body);

// Reads an optional text member: absent and null leave out unchanged. False
// when the member holds anything but a text.
bool ReadText(const boost::json::object& object, std::string_view key, std::string& out);

}  // namespace tarnwick::server
