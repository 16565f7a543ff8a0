/*
 * Reports every facility as absent by returning the struct's defaults.
 */
#include "platform/facilities.hpp"

namespace vexo::platform {

Facilities system_facilities() { return Facilities{}; }

}  // namespace vexo::platform
