/*
 * Hands the process to runLumo() and returns its exit code.
 */
#include "app/startup.h"

int main(int argc, char** argv)
{
    return lumo::runLumo(argc, argv);
}
