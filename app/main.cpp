// importador: keeps the product catalogue filled from the seven source databases, every
// 30 minutes and whenever the operator presses Importar; or once, or as a service.

#include "app/FrontEnds.h"

int main(int argc, char** argv) {
    return FrontEnds::Main(argc, argv);
}
