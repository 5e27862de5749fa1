/*
 * Calls the service directly on the caller's thread and passes its exit status back.
 */
#include "app/ServiceHost.h"

namespace ServiceHost {

int Run(const FrontEnds::Output& console,
        const std::function<int(const FrontEnds::Output&)>& service) {
    return service(console);
}

} // namespace ServiceHost
