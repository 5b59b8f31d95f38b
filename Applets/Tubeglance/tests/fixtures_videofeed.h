/*
 * Holds two XML answers for the feed tests to serve. The first is built so that a parser's choices
 * show: spaces around a title, two authors, three thumbnails, and a second entry with nothing but
 * a title. The tests compare these values literally, so a change here needs the same change there.
 */
#pragma once

// A feed in the video service's Atom shape, and a single-video answer.
inline constexpr char kVideoFeed[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/"
      xmlns:vs="urn:example:video-service">
  <title>Most watched</title>
  <entry>
    <title> Cats at play </title>
    <author><name>alice</name><uri>http://video.example/users/alice</uri></author>
    <author><name>bob</name><uri>http://video.example/users/bob</uri></author>
    <media:group>
      <media:thumbnail url="http://img.example/a1.jpg"/>
      <media:thumbnail url="http://img.example/a2.jpg"/>
      <media:thumbnail url="http://img.example/a3.jpg"/>
      <vs:duration seconds="125"/>
      <vs:videoid>abc123</vs:videoid>
    </media:group>
    <vs:statistics viewCount="4711" favoriteCount="3"/>
  </entry>
  <entry>
    <title>No extras</title>
  </entry>
</feed>
)";

// The root is the entry itself, with no feed around it.
inline constexpr char kSingleVideo[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<entry xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/"
       xmlns:vs="urn:example:video-service">
  <title>Only one</title>
  <media:group><vs:videoid>one1</vs:videoid></media:group>
</entry>
)";
