// VelkLevel2: the desktop program.
#include "App.h"

int main(int argc, char** argv)
{
    desktop::CVelkLevel2App app;
    return app.Run(argc, argv);
}
