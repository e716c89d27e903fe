#pragma once
// What the main window's page may ask of the shell, and what the URL opener may open.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tallowick::config {

struct Grant {
    std::vector<std::string> windows;   // label patterns ("*" stands for any text)
    std::vector<std::string> webviews;
    bool own_origin_only = true;        // only the program's own pages
};

struct PermissionTable {
    std::map<std::string, std::vector<Grant>, std::less<>> operations;
    std::size_t size() const { return operations.size(); }
};

// Who is calling: the window's label and the address its page shows.
struct Caller {
    std::string window_label;
    std::string page_url;
};

// Success, or "<operation> not allowed".
Status check_permission(const PermissionTable& table, std::string_view operation, const Caller& caller);

struct UrlScope {
    std::vector<std::string> allow;  // patterns, "*" stands for any text
    std::vector<std::string> deny;
};

// True when a pattern allows the URL and none denies it.
bool url_in_scope(const UrlScope& scope, std::string_view url);

// "*" stands for any text (also none); everything else is literal.
bool glob_match(std::string_view pattern, std::string_view text);

PermissionTable parse_permission_table(const nlohmann::json& doc);
UrlScope parse_url_scope(const nlohmann::json& doc);

}  // namespace tallowick::config
