// The SVG chart of the CPUs: its structure (a lane per CPU, the runs with
// the tasks' names, the calls, the drops), then rendered by a real SVG
// renderer (rsvg-convert) into a PNG whose size is the chart's and whose
// pixels show the bars where the SVG puts them.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/small_capture.h"
#include "tools/cpu_chart.h"
#include "tools/cpu_runs.h"
#include "tools/read.h"

namespace {

using namespace ovrix;
using namespace ovrix::tools;
using namespace ovrix_test;

const std::string kVmCapture = std::string(OVRIX_SOURCE_DIR) + "/tests/data/vm-sh-loop.ovrix";

// The elements of an SVG with their attributes and text, and whether its
// tags balance (a small XML check: no DTDs, comments or CDATA here).
struct Element {
	std::string tag;
	std::map<std::string, std::string> attrs;
	std::string text;
	int lane = -1; // the data-cpu of the lane it lies in
};

struct Svg {
	bool well_formed = true;
	std::string fault;
	std::vector<Element> elements;

	std::vector<const Element*> of(const std::string& tag, const std::string& cls) const
	{
		std::vector<const Element*> out;
		for (const Element& e : elements)
			if (e.tag == tag && e.attrs.count("class") && e.attrs.at("class") == cls)
				out.push_back(&e);
		return out;
	}
};

Svg parse_svg(const std::string& s)
{
	Svg svg;
	std::vector<size_t> open; // indexes of the open elements
	int lane = -1;
	size_t pos = s.find("<svg");
	static const std::regex attr_re(R"re(([\w:-]+)="([^"]*)")re");
	while (pos != std::string::npos && pos < s.size()) {
		size_t lt = s.find('<', pos);
		if (lt == std::string::npos)
			break;
		if (!open.empty())
			svg.elements[open.back()].text += s.substr(pos, lt - pos);
		size_t gt = s.find('>', lt);
		if (gt == std::string::npos) {
			svg.well_formed = false;
			svg.fault = "a tag that does not end";
			break;
		}
		std::string tag = s.substr(lt + 1, gt - lt - 1);
		pos = gt + 1;
		if (tag.starts_with("/")) {
			std::string name = tag.substr(1);
			if (open.empty() || svg.elements[open.back()].tag != name) {
				svg.well_formed = false;
				svg.fault = "</" + name + "> closes nothing open";
				break;
			}
			if (name == "g" && svg.elements[open.back()].attrs.count("data-cpu"))
				lane = -1;
			open.pop_back();
			continue;
		}
		bool empty = tag.ends_with("/");
		if (empty)
			tag.pop_back();
		Element e;
		e.tag = tag.substr(0, tag.find_first_of(" \n"));
		for (std::sregex_iterator it(tag.begin(), tag.end(), attr_re), end; it != end; ++it)
			e.attrs[(*it)[1]] = (*it)[2];
		if (e.tag == "g" && e.attrs.count("data-cpu"))
			lane = std::stoi(e.attrs["data-cpu"]);
		e.lane = lane;
		svg.elements.push_back(e);
		if (!empty)
			open.push_back(svg.elements.size() - 1);
	}
	if (svg.well_formed && !open.empty()) {
		svg.well_formed = false;
		svg.fault = "<" + svg.elements[open.back()].tag + "> is not closed";
	}
	return svg;
}

std::string chart(CaptureLog& log)
{
	std::ostringstream out;
	write_cpu_chart(log, out);
	return out.str();
}

// The PNG rsvg-convert makes of `svg`, as RGB rows.
struct Picture {
	unsigned width = 0, height = 0;
	std::vector<uint8_t> rgb;
	std::array<int, 3> at(double x, double y) const
	{
		size_t i = (size_t(y) * width + size_t(x)) * 3;
		return {rgb[i], rgb[i + 1], rgb[i + 2]};
	}
};

std::optional<Picture> render(const std::string& svg, std::string* why)
{
	if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
		*why = "rsvg-convert is not installed: run scripts/setup.sh (Debian's librsvg2-bin)";
		return std::nullopt;
	}
	char dir[] = "/tmp/ovrix-chart-XXXXXX";
	if (!mkdtemp(dir)) {
		*why = "no temporary directory";
		return std::nullopt;
	}
	std::string in = std::string(dir) + "/c.svg", out = std::string(dir) + "/c.png";
	std::ofstream(in) << svg;
	int status = std::system(("rsvg-convert -o " + out + " " + in).c_str());
	Picture p;
	png_image image{};
	image.version = PNG_IMAGE_VERSION;
	bool ok = status == 0 && png_image_begin_read_from_file(&image, out.c_str());
	if (ok) {
		image.format = PNG_FORMAT_RGB;
		p.width = image.width;
		p.height = image.height;
		p.rgb.resize(PNG_IMAGE_SIZE(image));
		ok = png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr);
	}
	png_image_free(&image);
	::unlink(in.c_str());
	::unlink(out.c_str());
	::rmdir(dir);
	if (!ok) {
		*why = status ? "rsvg-convert failed on the chart" : "the PNG does not read";
		return std::nullopt;
	}
	return p;
}

std::array<int, 3> colour(const std::string& hex)
{
	return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
	        std::stoi(hex.substr(5, 2), nullptr, 16)};
}

bool near(std::array<int, 3> a, std::array<int, 3> b)
{
	for (int i = 0; i < 3; ++i)
		if (std::abs(a[i] - b[i]) > 3)
			return false;
	return true;
}

TEST(ToolsCpuRuns, RunsFromSwitchesAndFromEventsWhereASwitchIsMissing)
{
	CaptureLog log(2);
	add(log, 0, generic_frame(kT0 + 100, 40, 96));
	// To 77, of which the capture holds no event: when it stopped is not known.
	add(log, 0, named_frame(PPME_SWITCH_2_E, kT0 + 200, 40, {{"next", int64_t(77)}}));
	// 41 runs without a switch to it in the capture, then switches to 40.
	add(log, 0, generic_frame(kT0 + 500, 41, 96));
	add(log, 0, named_frame(PPME_SWITCH_2_E, kT0 + 700, 41, {{"next", int64_t(40)}}));
	add(log, 0, generic_frame(kT0 + 900, 40, 96));
	// CPU 1: a switch first, from a task whose start is not known, to idle.
	add(log, 1, named_frame(PPME_SWITCH_2_E, kT0 + 300, 42, {{"next", int64_t(0)}}));
	add(log, 1, generic_frame(kT0 + 800, 42, 96));
	EXPECT_EQ(cpu_runs(log), (std::vector<CpuRun>{{0, 40, kT0 + 100, kT0 + 200},
	                                              {0, 41, kT0 + 500, kT0 + 700},
	                                              {0, 40, kT0 + 700, kT0 + 900}}));
}

TEST(ToolsCpuChart, ALanePerCpuWithTheRunsCallsAndDropsOfASmallCapture)
{
	CaptureLog log = small_capture();
	Svg svg = parse_svg(chart(log));
	ASSERT_TRUE(svg.well_formed) << svg.fault;
	std::vector<const Element*> lanes = svg.of("g", "lane");
	ASSERT_EQ(lanes.size(), 2u);
	EXPECT_EQ(lanes[0]->attrs.at("data-cpu"), "0");
	EXPECT_EQ(lanes[1]->attrs.at("data-cpu"), "1");

	std::multiset<std::pair<int, std::string>> runs; // lane, tid
	for (const Element* r : svg.of("rect", "run"))
		runs.insert({r->lane, r->attrs.at("data-tid")});
	EXPECT_EQ(runs, (std::multiset<std::pair<int, std::string>>{{0, "40"}, {0, "41"}, {1, "40"}}));
	std::set<std::string> names;
	for (const Element* t : svg.of("text", "task"))
		names.insert(t->text);
	EXPECT_EQ(names, (std::set<std::string>{"cat 41", "sh 40"})) << "each bar wide enough carries its task's name";

	std::map<int, int> calls, failed;
	for (const Element& e : svg.elements)
		if (e.tag == "line" && e.attrs.count("class") && e.attrs.at("class").starts_with("call")) {
			calls[e.lane] += 1;
			failed[e.lane] += e.attrs.at("class") == "call error";
		}
	EXPECT_EQ(calls, (std::map<int, int>{{0, 7}, {1, 3}})) << "every exit; the open enter is no tick";
	EXPECT_EQ(failed, (std::map<int, int>{{0, 1}, {1, 1}})) << "ENOENT on CPU 0, EBADF on CPU 1";
	ASSERT_EQ(svg.of("path", "drop").size(), 1u);
	EXPECT_EQ(svg.of("path", "drop")[0]->lane, 1);
	std::vector<const Element*> drops = svg.of("text", "lane-drops");
	ASSERT_EQ(drops.size(), 2u);
	EXPECT_EQ(drops[0]->text, "2 dropped");
	EXPECT_EQ(drops[1]->text, "1 dropped");
}

TEST(ToolsCpuChart, TheModulesCaptureRendersWithALanePerCpuAndItsBars)
{
	ReadOptions o;
	o.path = kVmCapture;
	o.svg = true;
	std::ostringstream out, err;
	ASSERT_EQ(run_read(o, out, err), 0) << err.str();
	Svg svg = parse_svg(out.str());
	ASSERT_TRUE(svg.well_formed) << svg.fault;
	ASSERT_EQ(svg.of("g", "lane").size(), 4u) << "the VM's 4 CPUs, the idle one too";
	std::set<std::string> names;
	for (const Element* t : svg.of("text", "task"))
		names.insert(t->text.substr(0, t->text.find(' ')));
	// The names of the runs wide enough for one: the command's tasks only.
	EXPECT_TRUE(names.count("sh") && names.count("cat")) << ::testing::PrintToString(names);
	for (const std::string& n : names)
		EXPECT_TRUE(n == "sh" || n == "cat" || n == "ls") << n;
	EXPECT_GT(svg.of("line", "call").size(), 150u);

	std::string why;
	std::optional<Picture> png = render(out.str(), &why);
	ASSERT_TRUE(png) << why;
	const Element& root = svg.elements.front();
	EXPECT_EQ(png->width, std::stoul(root.attrs.at("width")));
	EXPECT_EQ(png->height, std::stoul(root.attrs.at("height")));
	size_t coloured = 0;
	for (size_t i = 0; i + 2 < png->rgb.size(); i += 3)
		coloured += !(png->rgb[i] == 255 && png->rgb[i + 1] == 255 && png->rgb[i + 2] == 255);
	EXPECT_GT(coloured, png->rgb.size() / 3 / 5) << "a fifth of the picture at least is drawn";
	// Each bar wide enough is drawn in its colour where the SVG puts it.
	size_t checked = 0;
	for (const Element* r : svg.of("rect", "run")) {
		double x = std::stod(r->attrs.at("x")), w = std::stod(r->attrs.at("width"));
		double y = std::stod(r->attrs.at("y")), h = std::stod(r->attrs.at("height"));
		if (w < 6)
			continue;
		EXPECT_TRUE(near(png->at(x + w / 2, y + h - 3), colour(r->attrs.at("fill"))))
			<< "the bar of tid " << r->attrs.at("data-tid") << " at x " << x;
		++checked;
	}
	EXPECT_GE(checked, 10u);
	// The lane of CPU 2, on which none of the command's tasks ran, is bare.
	const Element* bare = svg.of("rect", "lane-background")[2];
	EXPECT_EQ(bare->lane, 2);
	EXPECT_TRUE(near(png->at(std::stod(bare->attrs.at("x")) + 300, std::stod(bare->attrs.at("y")) + 10),
	                 colour(bare->attrs.at("fill"))));
}

} // namespace
