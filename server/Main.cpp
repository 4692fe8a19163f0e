// orbkserver: the web server of Orbisk Remote.
#include "StartUp.h"

int main(int argc, char** argv) { return ServerMain(argc, argv); }
