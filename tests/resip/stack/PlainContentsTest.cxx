/*
 * Checks that text bodies built by the content factory or directly keep their exact bytes and
 * media type, with each type coming back as its own class.
 */
#include "resip/stack/MediaControlContents.hxx"
#include "resip/stack/PlainContents.hxx"

#include <gtest/gtest.h>

using resip::Contents;
using resip::Data;
using resip::MediaControlContents;
using resip::Mime;
using resip::PlainContents;

namespace
{

TEST(PlainContents, TextGoesOutAsGiven)
{
   // The explicit length, 5 + 2 + 1 + 5 = 13, carries the bytes past the embedded NUL; a length
   // found by terminator would stop at 7.
   const Data text("hello\r\n\0world", 13);
   auto received = Contents::createContents(Mime("Text", "Plain"), text);
   auto* plain = dynamic_cast<PlainContents*>(received.get());
   ASSERT_NE(plain, nullptr);
   EXPECT_EQ(plain->text(), text);
   EXPECT_EQ(plain->getBodyData(), text);
   // Changing the text after the body has been read must show in the next getBodyData(), not the
   // bytes first received.
   plain->setText("bye");
   EXPECT_EQ(plain->getBodyData(), "bye");

   const PlainContents hookFlash("Signal=hf\r\n", Mime("application", "hook-flash"));
   EXPECT_EQ(hookFlash.getType(), Mime("application", "hook-flash"));
   EXPECT_EQ(hookFlash.getBodyData(), "Signal=hf\r\n");
   EXPECT_EQ(PlainContents("x").getType(), PlainContents::getStaticType());
}

TEST(PlainContents, MediaControlIsItsOwnType)
{
   const Data xml("<media_control><vc_primitive><to_encoder><picture_fast_update/></to_encoder></vc_primitive>"
                  "</media_control>");
   auto body = Contents::createContents(Mime("application", "media_control+xml"), xml);
   auto* control = dynamic_cast<MediaControlContents*>(body.get());
   ASSERT_NE(control, nullptr);
   EXPECT_EQ(control->text(), xml);
   auto copy = control->clone();
   // The cast fails if clone() yields only a base or sibling type.
   EXPECT_NE(dynamic_cast<MediaControlContents*>(copy.get()), nullptr);
   EXPECT_EQ(copy->getBodyData(), xml);
   EXPECT_EQ(MediaControlContents("x").getType(), MediaControlContents::getStaticType());
}

} // namespace
