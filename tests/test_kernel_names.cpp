// The kernels by the names apt serves: scripts/kernel/lib.sh's served_kernels
// and fetch-kernel.sh's refusal of a name it cannot serve, against a stub of
// apt on PATH whose lists hold a 6.1 ABI that linux-kbuild-6.1 has left (as
// Debian's do once a point release moves on).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// apt-cache madison's lines: the 6.1.0-59 packages in 6.1.195-1, whose
// linux-kbuild-6.1 is gone (only 6.1.197-1 is served); 6.1.0-61 and one
// 6.12 whole.
constexpr const char* kMadison = R"(linux-headers-6.1.0-59-cloud-arm64:arm64 |  6.1.195-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-image-6.1.0-59-cloud-arm64:arm64 |  6.1.195-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-headers-6.1.0-59-common |  6.1.195-1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-headers-6.1.0-61-cloud-arm64:arm64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-headers-6.1.0-61-rt-arm64:arm64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-image-6.1.0-61-cloud-arm64:arm64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-image-6.1.0-61-rt-arm64:arm64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-headers-6.1.0-61-common |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-kbuild-6.1 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-kbuild-6.1 |  6.1.176-1 | http://deb.debian.org/debian bookworm/main amd64 Packages
linux-headers-6.12.124+deb12-arm64:arm64 | 6.12.124-1~deb12u1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-image-6.12.124+deb12-arm64:arm64 | 6.12.124-1~deb12u1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-headers-6.12.124+deb12-common | 6.12.124-1~deb12u1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-kbuild-6.12.124+deb12 | 6.12.124-1~deb12u1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
)";

// The stubs: apt-cache answers from the lines above, apt-get, sudo and dpkg
// log what they are asked and download nothing.
class KernelNamesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/ovrix-kernel-names-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		fs::create_directories(dir / "bin");
		write(dir / "madison.txt", kMadison);
		write_tool("apt-cache", R"(case "$1" in
madison) shift; for p in "$@"; do awk -F' [|]' -v p="${p%%:*}" '{n = $1; sub(/:arm64$/, "", n)} n == p' "$STUB/madison.txt"; done ;;
search) awk -F' [|]' '$1 ~ /^linux-headers-[0-9].*-arm64/ {sub(/:arm64$/, "", $1); print $1 " - headers"}' "$STUB/madison.txt" | sort -u ;;
policy) echo "$2:"; echo "  Candidate: 1.0" ;;
esac)");
		write_tool("apt-get", R"(echo "apt-get $*" >>"$STUB/calls"; [ "$1" = update ])");
		write_tool("sudo", R"(exec "$@")");
		write_tool("dpkg", R"(echo "dpkg $*" >>"$STUB/calls"; [ "$1" = --print-foreign-architectures ] && echo arm64; exit 0)");
	}
	void TearDown() override { fs::remove_all(dir); }

	void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
	void write_tool(const std::string& name, const std::string& body)
	{
		write(dir / "bin" / name, "#!/bin/sh\n" + body + "\n");
		fs::permissions(dir / "bin" / name, fs::perms::owner_all);
	}

	// Runs `bash -c SCRIPT` with the stubs first on PATH; stdout and
	// stderr together, and the exit status.
	std::pair<int, std::string> run(const std::string& script)
	{
		std::string cmd = "cd " + std::string(OVRIX_SOURCE_DIR) + " && STUB=" + dir.string() + " PATH=" +
				  (dir / "bin").string() + ":$PATH OVRIX_KERNELS=" + (dir / "kernels").string() +
				  " OVRIX_OUT=" + (dir / "out").string() + " OVRIX_KERNEL= OVRIX_KERNEL_DIR= " +
				  "OVRIX_GENERIC_KERNEL_DIR= OVRIX_KERNEL_VERSION= bash -c '" + script + "' 2>&1";
		FILE* f = popen(cmd.c_str(), "r");
		std::string text;
		char buf[512];
		while (f && std::fgets(buf, sizeof(buf), f))
			text += buf;
		int status = f ? pclose(f) : -1;
		return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
	}

	std::string calls()
	{
		std::ifstream in(dir / "calls");
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}

	fs::path dir;
};

TEST_F(KernelNamesTest, ServedKernelsAreThoseWhosePackagesShareOneVersion)
{
	auto [status, out] = run("source scripts/kernel/lib.sh && served_kernels 6.1.0-59-cloud-arm64 "
				 "6.1.0-61-cloud-arm64 6.1.0-61-rt-arm64 6.1.0-61-arm64 6.12.124+deb12-arm64 6.12-arm64 x");
	EXPECT_EQ(status, 0) << out;
	// rt also needs its common-rt headers, and 6.1.0-61-arm64 its headers:
	// neither is in the lists.
	EXPECT_EQ(out, "6.1.0-61-cloud-arm64 6.1.197-1\n6.12.124+deb12-arm64 6.12.124-1~deb12u1\n");
}

TEST_F(KernelNamesTest, ANameAptCannotServeIsRefusedBeforeAnythingIsDownloaded)
{
	struct Case {
		const char* name;
		const char* message;
	} const cases[] = {
		{"6.1.0-59-cloud-arm64", "apt cannot serve the kernel 6.1.0-59-cloud-arm64 (its arm64 headers and image, "
		                         "their common headers and the amd64 linux-kbuild-6.1 in one version)"},
		{"6.1.0-99-arm64", "apt cannot serve the kernel 6.1.0-99-arm64"},
		{"6.1.0-59", "not the name of an arm64 kernel (ABI-FLAVOUR): 6.1.0-59"},
		{"6.12-arm64", "not the name of an arm64 kernel"},
	};
	for (const Case& c : cases) {
		auto [status, out] = run(std::string("bash scripts/kernel/fetch-kernel.sh ") + c.name);
		EXPECT_NE(status, 0) << c.name << ": " << out;
		EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
		EXPECT_NE(out.find("the kernels apt serves are: 6.1.0-61-cloud-arm64 6.12.124+deb12-arm64 debug"),
			  std::string::npos)
			<< c.name << ": " << out;
		EXPECT_EQ(calls().find("download"), std::string::npos) << c.name << ": " << calls();
		EXPECT_FALSE(fs::exists(dir / "kernels")) << c.name << ": something was written for it";
		EXPECT_FALSE(fs::exists(dir / "out")) << c.name << ": the generic set-up ran";
	}
}

} // namespace
