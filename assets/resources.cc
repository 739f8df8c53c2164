#include "resources.h"

extern "C" void tessaline_register_resource(void);

namespace tessaline {

void registerResources() {
  static const bool registered = (tessaline_register_resource(), true);
  (void)registered;
}

}  // namespace tessaline
