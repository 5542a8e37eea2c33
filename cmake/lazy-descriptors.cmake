# Run on a freshly generated FILE.pb.cc (cmake -DFILE=... -P this script).
# protoc's code registers each file's descriptor from a static object, which
# parses the whole encoded file before main: about a quarter of a
# millisecond for ours, on the way to the handshake line. This puts the
# file's table in the section quern_descriptor_tables instead. Messages
# reach their descriptors on first use all the same; lookups by name in the
# generated pool (server reflection) register the listed tables first
# (plugin/reflection.cpp).
file(READ "${FILE}" text)
string(REGEX REPLACE
  "PROTOBUF_ATTRIBUTE_INIT_PRIORITY2 static ::_pbi::AddDescriptorsRunner (dynamic_init_dummy_[A-Za-z0-9_]+)\\((&descriptor_table_[A-Za-z0-9_]+)\\);"
  "[[gnu::used, gnu::section(\"quern_descriptor_tables\")]] static const ::_pbi::DescriptorTable* const \\1 = \\2;"
  lazy "${text}")
if(lazy STREQUAL text)
  message(FATAL_ERROR "${FILE}: no descriptor registration at start-up found; protoc's output changed")
endif()
file(WRITE "${FILE}" "${lazy}")
