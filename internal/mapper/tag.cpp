/*
 * Turns stored tags into page records and admin tag forms into tags, field by field, keeping their
 * order and checking nothing.
 */
#include "internal/mapper/tag.h"

namespace mapper {

std::vector<dto::TagDTO> ConvertTagModelsToDTO(std::vector<models::Tag> m) {
  std::vector<dto::TagDTO> out;
  out.reserve(m.size());
  // The reference must not be const, or the moves below would copy.
  for (auto& tag : m)
    out.push_back(dto::TagDTO{.ID = tag.ID, .URL = std::move(tag.URL), .Tag = std::move(tag.Tag)});
  return out;
}

models::Tag ConvertTagFormToModel(const models::TagForm& form) {
  return models::Tag{.ID = form.ID, .Tag = form.Tag, .URL = form.URL};
}

}  // namespace mapper
