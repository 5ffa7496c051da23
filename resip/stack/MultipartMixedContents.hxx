#pragma once

#include "resip/stack/Contents.hxx"

#include <utility>
#include <vector>

namespace resip
{

// multipart/mixed, and with the same handling multipart/alternative and
// multipart/signed (RFC 2046): the parts in order, each a body made through
// the registry from its own Content-Type (text/plain when it has none).
//
// Parsing needs the type's "boundary" parameter (1-70 bytes); the preamble
// and epilogue are dropped; a missing close delimiter, more than
// Limits::MaxMultipartParts parts, a part with more than
// Limits::MaxBodyPartHeaders headers or a bad Content-Type fail. Multipart
// parts nest at most Limits::MaxMultipartDepth levels; a deeper one stays
// opaque bytes.
class MultipartMixedContents : public Contents
{
   public:
      static const Mime& getStaticType();

      // One part: its body (whose type is the part's Content-Type) and its
      // other headers, in order.
      class Part
      {
         public:
            explicit Part(std::unique_ptr<Contents> contents);
            Part(const Part& other);
            Part& operator=(const Part& other);
            Part(Part&&) noexcept = default;
            Part& operator=(Part&&) noexcept = default;
            ~Part() = default;

            Contents& contents() { return *mContents; }
            const Contents& contents() const { return *mContents; }

            using Headers = std::vector<std::pair<Data, Data>>;
            const Headers& headers() const { return mHeaders; }
            // First value of the header (name case ignored); empty when absent.
            const Data& header(const Data& name) const;
            // The name must be a token other than Content-Type; the value
            // may not hold CR, LF or NUL. Refused: ParseException.
            void addHeader(const Data& name, const Data& value);

         private:
            friend class MultipartMixedContents;
            std::unique_ptr<Contents> mContents;
            Headers mHeaders;
      };

      // A new body of this type (multipart/mixed by default) with a fresh
      // random boundary, unless the type already carries one.
      explicit MultipartMixedContents(const Mime& type = getStaticType());
      MultipartMixedContents(const Data& rawBody, const Mime& type);

      std::unique_ptr<Contents> clone() const override { return std::make_unique<MultipartMixedContents>(*this); }

      std::vector<Part>& parts();
      const std::vector<Part>& parts() const;
      // Takes the body over; returns its part for adding headers.
      Part& addPart(std::unique_ptr<Contents> contents);

   protected:
      void parse(ParseBuffer& pb) override;
      void encodeParsed(std::ostream& os) const override;

   private:
      void parsePart(const Data& body, std::size_t start, std::size_t end);
      std::vector<Part> mParts;
};

} // namespace resip
