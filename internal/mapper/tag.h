#pragma once

#include <vector>

#include "internal/dto/dto.h"
#include "internal/models/models.h"

namespace mapper {

std::vector<dto::TagDTO> ConvertTagModelsToDTO(const std::vector<models::Tag>& m);
models::Tag ConvertTagFormToModel(const models::TagForm& form);

}  // namespace mapper
