/*
 * Builds an error's display text by putting its kind's prefix, if any, before the stored text.
 */
#include "updater/update_error.hpp"

namespace vexo::updater {

std::string UpdateError::message() const {
  switch (kind_) {
    case Kind::Http:
      return "HTTP error: " + text_;
    case Kind::Io:
      return "IO error: " + text_;
    case Kind::Other:
      break;
  }
  return text_;
}

}  // namespace vexo::updater
