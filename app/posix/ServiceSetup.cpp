/*
 * Both entry points refuse: they print how to enable the packaged unit to the error stream and
 * return 2, leaving the options and the other streams unused.
 */
#include "app/ServiceSetup.h"

namespace ServiceSetup {

namespace {

int notHere(std::FILE* err) {
    std::fputs("importador: services are made on Windows only; here the package installs the "
               "unit importador.service: sudo systemctl enable --now importador (and disable "
               "--now to remove it)\n",
               err);
    return 2;
}

} // namespace

int Install(const Options&, std::FILE*, std::FILE*, std::FILE* err) {
    return notHere(err);
}

int Remove(const Options&, std::FILE*, std::FILE* err) {
    return notHere(err);
}

} // namespace ServiceSetup
