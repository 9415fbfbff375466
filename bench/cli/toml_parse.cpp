// The peer of velsyscfg list: the TOML parse of the same system
// description, with toml++ as the service uses it, and one line a chassis.
#include <toml++/toml.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    const char *file = std::getenv("VELSYSCFG_SYSTEM");
    if (file == nullptr) return 2;
    try {
        toml::table root = toml::parse_file(file);
        if (const toml::array *chassis = root["chassis"].as_array())
            for (const toml::node &c : *chassis)
                if (const toml::table *t = c.as_table())
                    std::printf("%s\n", (*t)["name"].value_or(std::string()).c_str());
    } catch (const toml::parse_error &) {
        return 1;
    }
    return 0;
}
