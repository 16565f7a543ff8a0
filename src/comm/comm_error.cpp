/*
 * Turns a failure into its text: fixed wording for two kinds, the stored text for the others.
 */
#include "comm/comm_error.hpp"

namespace vexo::comm {

std::string CommError::message() const {
  switch (kind_) {
    case Kind::NotConnected:
      return "not connected";
    case Kind::NoActivePlugin:
      return "no active plugin";
    case Kind::PluginNotFound:
      return "plugin not found: " + text_;
    case Kind::Other:
      return text_;
  }
  return text_;
}

}  // namespace vexo::comm
