#include "frontend/frontend.h"

int main(int argc, char** argv) { sornelInputMain(argc, argv); }
