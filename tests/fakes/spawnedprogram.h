#pragma once

#include "tempfolder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// One of the project's programs, started as a user would from a script, with its standard
// output and error in files of their own (or its output into a descriptor the test holds);
// killed if still running at the end of the test.
class SpawnedProgram {
public:
    SpawnedProgram(const std::string& program, const std::vector<std::string>& arguments, const TempFolder& folder,
                   int standardOutput = -1)
        : m_output(folder.file("out" + std::to_string(++s_count))), m_errors(folder.file("err" + std::to_string(s_count)))
    {
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (standardOutput >= 0)
            ::posix_spawn_file_actions_adddup2(&actions, standardOutput, 1);
        else
            ::posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_addopen(&actions, 2, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~SpawnedProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    // The exit status (128 + n when ended by signal n) once it has ended within the time, or
    // -1 while it still runs.
    int exitStatus(std::chrono::milliseconds within = std::chrono::milliseconds(5000))
    {
        const auto end = std::chrono::steady_clock::now() + within;
        do {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }
    void signal(int signalNumber) const { ::kill(m_pid, signalNumber); }
    pid_t pid() const { return m_pid; }
    std::string output() const { return ReadBytes(m_output); }
    std::string errors() const { return ReadBytes(m_errors); }

private:
    static inline int s_count = 0;
    std::string m_output;
    std::string m_errors;
    pid_t m_pid = -1;
};

// Waits up to five seconds for the condition.
inline bool WaitFor(const std::function<bool()>& condition)
{
    for (int tries = 0; tries < 500; ++tries) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
