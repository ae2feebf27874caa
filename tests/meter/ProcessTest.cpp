// The real brannick-meter process: started on a free loopback port, one WPDU exchange, stopped by
// SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "MeterTestUtil.h"

namespace brannick::meter::test {
namespace {

TEST(MeterProcess, AnswersAnAssociationRequestOverLoopbackAndStopsOnSigterm) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(BRANNICK_METER_EXE, BRANNICK_METER_EXE, "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* stdoutOfMeter = fdopen(out[0], "r");
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, stdoutOfMeter), nullptr);
  const std::string first = line;
  ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
  const int port = std::stoi(first.substr(first.rfind(':') + 1));
  ASSERT_GT(port, 0);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string aarq = Aarq("LN");
  std::string wpdu = H("0001 0010 0001") + static_cast<char>(aarq.size() >> 8) +
                     static_cast<char>(aarq.size() & 0xFF) + aarq;
  ASSERT_EQ(send(fd, wpdu.data(), wpdu.size(), 0), static_cast<ssize_t>(wpdu.size()));
  std::string answer;
  char buffer[512];
  while (answer.size() < 8 ||
         answer.size() < 8u + ((static_cast<uint8_t>(answer[6]) << 8) | static_cast<uint8_t>(answer[7]))) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    answer.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(Hex(answer.substr(0, 6)), "000100010010");  // the addresses swapped
  auto aare = Apdu(answer.substr(8));
  ASSERT_NE(Aare(*aare), nullptr);
  EXPECT_EQ(Aare(*aare)->AssociationResult()->Value, 0);
  close(fd);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(stdoutOfMeter);
}

}  // namespace
}  // namespace brannick::meter::test
