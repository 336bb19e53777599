// For unit tests that link the plug-in's code: the host's function table installed in this process, without loading
// the plug-in library. Only unit tests include this header; the symbols it calls are in the plug-in's objects.
#pragma once

#include "application.h"
#include "vlm/plugin.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vlmtest
{

// A host application whose table the plug-in code reaches through vlm::Host(); diagnostic lines are collected.
class InProcessHost : public ::testing::Test
{
protected:
  InProcessHost()
  {
    app.GetCore().SetDiagnosticSink([this](const std::string& line) { diagnostics.push_back(line); });
    vlm::SetHost(app.GetTable());
    vlm::ResolveInternedIds();
  }
  ~InProcessHost() override { vlm::SetHost(nullptr); }

  host::Application app;
  std::vector<std::string> diagnostics;
};

// The same for parameterised tests.
template <typename T> class InProcessHostWithParam : public InProcessHost, public ::testing::WithParamInterface<T>
{
};

} // namespace vlmtest
