#include "data/auth/auth_controller.h"

#include "data/auth/auth_service.h"

namespace talvoren {

AuthController::~AuthController() = default;

}  // namespace talvoren
