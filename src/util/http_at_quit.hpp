#pragma once
// A short request that goes on while the program quits (the end of a session at a peer): the
// transfers that this thread makes inside the scope are not ended by the quit, only by their
// own bounds. Every other transfer ends at the quit.

namespace orlo::http {

class SendingAtQuit {
 public:
  SendingAtQuit();
  ~SendingAtQuit();
  SendingAtQuit(const SendingAtQuit&) = delete;
  SendingAtQuit& operator=(const SendingAtQuit&) = delete;

 private:
  bool was_;
};

}  // namespace orlo::http
