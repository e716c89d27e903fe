/*
 * Implements the permission and URL-scope checks. parse_permission_table resolves the named grants
 * of a JSON document into per-operation grant lists. check_permission tests a caller's window
 * label and page origin against those lists, and url_in_scope tests an address against allow and
 * deny lists. Both checks use glob_match, where '*' matches any run of characters and every other
 * character matches only itself.
 */
#include "config/permissions.h"

#include <algorithm>

#include "config/pages.h"

namespace tallowick::config {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: linear enough for short patterns.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // On '*', this records the star and the current text position; on a later mismatch, it
        // retries with the star taking one more character. For "a*c" against "abbbc", 'c' fails
        // against each 'b' while mark moves on to 4, and then 'c' matches.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Status check_permission(const PermissionTable& table, std::string_view operation, const Caller& caller) {
    auto it = table.operations.find(operation);
    if (it != table.operations.end()) {
        const bool own = is_own_origin(caller.page_url);
        for (const Grant& g : it->second) {
            // A grant limited to the program's own origin is skipped for any other page URL. An
            // unknown operation and a grant that never matches give the same refusal.
            if (g.own_origin_only && !own) continue;
            if (std::any_of(g.windows.begin(), g.windows.end(),
                            [&](const std::string& w) { return glob_match(w, caller.window_label); })) {
                return Status::success();
            }
        }
    }
    return err(std::string(operation) + " not allowed");
}

bool url_in_scope(const UrlScope& scope, std::string_view url) {
    // Control characters never belong in an address handed to another program.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return false;
    }
    auto matches = [&](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& p) { return glob_match(p, url); });
    };
    // Deny outranks allow: the address must match some allow pattern and no deny pattern, so an
    // empty allow list refuses every address.
    return matches(scope.allow) && !matches(scope.deny);
}

PermissionTable parse_permission_table(const nlohmann::json& doc) {
    std::map<std::string, Grant> grants;
    for (const auto& [name, g] : doc.at("grants").items()) {
        Grant grant;
        grant.windows = g.at("windows").get<std::vector<std::string>>();
        grant.webviews = g.at("webviews").get<std::vector<std::string>>();
        // Any origin value other than "own" leaves the grant open to pages of every origin.
        grant.own_origin_only = g.at("origin").get<std::string>() == "own";
        grants.emplace(name, std::move(grant));
    }
    PermissionTable table;
    for (const auto& [op, names] : doc.at("operations").items()) {
        auto& list = table.operations[op];
        // Each named grant is copied into the operation's list; an unknown grant name makes at()
        // throw.
        for (const auto& n : names) list.push_back(grants.at(n.get<std::string>()));
    }
    return table;
}

UrlScope parse_url_scope(const nlohmann::json& doc) {
    UrlScope scope;
    for (const auto& e : doc.at("allow")) scope.allow.push_back(e.at("url").get<std::string>());
    for (const auto& e : doc.at("deny")) scope.deny.push_back(e.at("url").get<std::string>());
    return scope;
}

}  // namespace tallowick::config
