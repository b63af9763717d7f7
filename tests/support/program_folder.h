// The fixture of tests that run the program itself on files of a scratch
// folder: the folder, a temporary folder of the jobs' own inside it, and
// the program run there with its text (standard output and error) caught.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

class ProgramFolder : public ::testing::Test {
protected:
  ProgramFolder() : temp_(dir_.file("tmp")) {}

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string quoted(const std::string& name) const { return shell_quote(file(name)); }

  CommandResult kestrin(const std::string& arguments) const
  {
    return run_command("TMPDIR=" + shell_quote(temp_.path()) + " " + shell_quote(kestrin_binary()) + " " + arguments +
                       " 2>&1");
  }

  CommandResult merge(const std::string& source, const std::string& retouched, const std::string& output) const
  {
    return kestrin("-merge " + quoted(source) + " " + quoted(retouched) + " " + quoted(output));
  }

  // Runs ImageMagick's convert in the folder.
  void convert(const std::string& arguments) const
  {
    run_or_fail("cd " + shell_quote(dir_.path()) + " && convert " + arguments);
  }

  ScratchDir dir_;
  JobTemporaryFolder temp_;
};
