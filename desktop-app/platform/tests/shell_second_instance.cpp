// A second start of a single-instance application, for the shell's tests:
//   shell_second_instance APPLICATION_ID [ARGUMENT...]
// Exits with the running instance's answer; 3 when it became the primary itself.

#include <cstdio>

#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/shell.hpp>

int main(int argc, char** argv) {
    using namespace quorvanta::platform;
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_second_instance APPLICATION_ID [ARGUMENT...]\n");
        return 2;
    }
    ShellContext context;
    context.identifier = argv[1];
    context.product_name = "Quorvanta";
    context.arguments.emplace_back(argv[0]);
    for (int i = 2; i < argc; ++i) {
        context.arguments.emplace_back(argv[i]);
    }
    AppBuilder builder;
    builder.add_plugin(single_instance_plugin(
        [](AppHandle&, const std::vector<std::string>&, const std::string&) {}));
    builder.setup([](AppHandle&) -> ShellResult<void> {
        return quorvanta::base::Unexpected(ShellError{"no running instance took the arguments"});
    });
    ShellResult<int> status = std::move(builder).run(std::move(context));
    if (!status) {
        std::fprintf(stderr, "shell_second_instance: %s\n", status.error().message.c_str());
        return 3;
    }
    return *status;
}
