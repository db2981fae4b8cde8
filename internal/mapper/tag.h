#pragma once

#include <vector>

#include "internal/dto/dto.h"
#include "internal/models/models.h"

namespace mapper {

// Moves the texts out of `m`.
std::vector<dto::TagDTO> ConvertTagModelsToDTO(std::vector<models::Tag> m);
models::Tag ConvertTagFormToModel(const models::TagForm& form);

}  // namespace mapper
