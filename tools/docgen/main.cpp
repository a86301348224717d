// rivivodoz-docgen MODE OUT: writes what is generated from the command tree
// of the plug-ins (RIVIVODOZ_PLUGIN_PATH, else the folder beside the program)
// at build time.
//   schemas OUT   one JSON Schema per command, and errors.json, in folder OUT

#include <exception>
#include <iostream>
#include <string>

#include "JsonSchema.h"
#include "PluginLoader.h"

int main(int argc, char **argv) {
  if (argc != 3 || std::string(argv[1]) != "schemas") {
    std::cerr << "usage: rivivodoz-docgen schemas OUT\n";
    return 2;
  }
  auto root = Kestrix::AutoCli::Namespace::New();
  Rivivodoz::LoadPlugins(root, std::cerr);
  try {
    Rivivodoz::Docgen::WriteSchemas(*root, argv[2]);
  } catch (const std::exception &error) {
    std::cerr << "rivivodoz-docgen: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
