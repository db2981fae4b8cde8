#pragma once

#include <memory>
#include <string>

#include "internal/interfaces/images.h"

namespace services::images {

// Where the site serves the uploaded images.
inline constexpr std::string_view kAddressPrefix = "/uploads/";

// A store in `repository`, whose files the site serves under
// `addressPrefix` ("/uploads/").
std::unique_ptr<interfaces::ImageStore> Init(std::unique_ptr<interfaces::ImageRepository> repository,
                                             std::string addressPrefix);

// The name of the whole image of `sha256` in `format` ("<sha256>.png"), the
// address an article holds; of one width ("<sha256>-480.webp"); of the
// link-preview crop ("<sha256>-og.png").
std::string WholeName(std::string_view sha256, std::string_view format);
std::string WidthName(std::string_view sha256, int width, std::string_view format);
std::string CropName(std::string_view sha256, std::string_view format);

}  // namespace services::images
