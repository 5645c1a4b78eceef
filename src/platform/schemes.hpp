#pragma once
// The page's own scheme (the embedded files, with the security policy as a
// response header) and the asset scheme (picked local files only).

#include <webkit2/webkit2.h>

#include <memory>

#include "commands/asset_scope.hpp"

namespace halvexa::platform {

void register_page_scheme(WebKitWebContext* context);
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<AssetScope> scope);

}  // namespace halvexa::platform
