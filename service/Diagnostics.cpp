#include "service/Diagnostics.h"

namespace service {

void reportServiceFailure(ServiceFailure, std::string_view) noexcept {}

}  // namespace service
