// Conversion speed of a large value: an array of 10,000 structures shaped like object-list entries
// (class id, version, logical name, access rights with attribute and method access lists).
#include <benchmark/benchmark.h>

#include "common/Heap.h"
#include "xmlpdu/Data.h"

using namespace brannick::xmlpdu;

namespace {

std::string ObjectListOctets(int entries) {
  std::string entry = TMisc::HexStrToByteStr(
      "0204"                           // structure of 4
      "120003"                         // class id 3
      "1100"                           // version 0
      "0906 0100010800FF"              // logical name
      "0202"                           // access rights
      "0102"                           // attribute access: 2 entries
      "0203 0F01 1601 00"              //   attribute 1, read-only, no selectors
      "0203 0F02 1603 0102 0F01 0F02"  //   attribute 2, read-write, selectors 1 and 2
      "0101"                           // method access: 1 entry
      "0202 0F01 0301");               //   method 1, allowed
  std::string out = TMisc::HexStrToByteStr("01");
  TCOSEMPduBase::EncodeVarLengthUnsignedInteger(out, entries);
  for (int i = 0; i < entries; ++i)
    out += entry;
  return out;
}

// The programs run with this heap policy; measure the codec under it too.
const bool kHeapTuned = (brannick::TuneHeapForLargeTrees(), true);

const std::string& Octets() {
  static const std::string s = ObjectListOctets(10000);
  return s;
}

void BM_OctetsToObjects(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xml_Data, Octets()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Octets().size()));
}

void BM_ObjectsToXml(benchmark::State& state) {
  auto d = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xmlData, Octets());
  size_t xmlSize = 0;
  for (auto _ : state) {
    std::string xml = d->ToXMLString();
    xmlSize = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmlSize));
}

void BM_XmlToObjects(benchmark::State& state) {
  std::string xml = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xmlData, Octets())->ToXMLString();
  for (auto _ : state)
    benchmark::DoNotOptimize(TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, xml));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_ObjectsToOctets(benchmark::State& state) {
  auto d = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xml_Data, Octets());
  for (auto _ : state) {
    std::string out;
    d->EncodeToPduStr(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Octets().size()));
}

// The whole trip an engineer's trace takes: octets to XML text, and XML text back to octets.
void BM_OctetsToXmlText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xmlData, Octets())->ToXMLString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Octets().size()));
}

void BM_XmlTextToOctets(benchmark::State& state) {
  std::string xml = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xmlData, Octets())->ToXMLString();
  for (auto _ : state) {
    std::string out;
    TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, xml)->EncodeToPduStr(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

}  // namespace

BENCHMARK(BM_OctetsToObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectsToXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlToObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectsToOctets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OctetsToXmlText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlTextToOctets)->Unit(benchmark::kMillisecond);
