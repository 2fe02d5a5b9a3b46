#include "front/command_entry.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  return CStartup(argc, argv, GrovesumMain);
}
