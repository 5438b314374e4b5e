// A per-user display-schedule record (how often a pop-up may show), edited by the schedule dialog
// and held by shared ownership while it runs. The values the dialog writes: 0 never, 1 at every
// login, 2 daily, 3 weekly. GUI thread only.
#pragma once

class CSchemeBase {
 public:
  virtual ~CSchemeBase() = default;
  // Reads the record from its store; true when read.
  virtual bool LoadScheme() = 0;
  // Writes the record to its store; true when written.
  virtual bool SaveScheme() = 0;
  // Sets the scheme value (the record decides what else changes); the value kept.
  virtual int SetScheme(int value) = 0;
  virtual int GetScheme() = 0;
};
