// The archive index service's entry point: the application object runs the program.
#include "archiveindex/archive_index_application.h"

int main(int argc, char** argv) {
  CArchiveIndexApplication application;
  return application.RunProgram(argc, argv);
}
