#include "tarselbase/Failure.h"

namespace Tarsel {

Failure::~Failure() = default;

}  // namespace Tarsel
