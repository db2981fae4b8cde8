#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "internal/interfaces/images.h"

namespace services::images {

// A store in `directory`, whose files the site serves under `addressPrefix`
// ("/uploads/").
std::unique_ptr<interfaces::ImageStore> Init(std::filesystem::path directory, std::string addressPrefix);

}  // namespace services::images
