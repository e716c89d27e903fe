#pragma once
// Answering a request of the program's page scheme from the embedded page table. The benchmark's
// floor answers through this too, so the two serve the same bytes the same way.
#include <webkit2/webkit2.h>

#include <span>

#include "config/embedded.h"

namespace tallowick::shell::gtk {

// Registers the page scheme on `context`, secure and CORS-enabled (the page's module script
// needs both), answered from `table` for as long as the context lives.
void register_page_scheme(WebKitWebContext* context, std::span<const config::PageFile> table);

}  // namespace tallowick::shell::gtk
