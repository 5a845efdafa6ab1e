; $ZDATE, $ZDATEH, $ZTIME and $ZTIMEH: the formats, the caller's template,
; round trips, and the errors with their $ECODE and $ZERROR.
S $ET="W $EC,"" "",$ZE,! S $EC="""""
; Day 58133 is 29 February 2000; day 1 the Friday 1 January 1841.
W $ZDATE(58133)," ",$ZD(1)," ",$ZD(1,10)," ",$ZD(0)," ",$ZD(0,10),!
; Every format of Tuesday 2 January 2024.
F F=0:1:14 W F,"=",$ZD(66841,F),"|"
W !
; The first and the last day, and the turns of the calendar.
W $ZD(-672045,3)," ",$ZD(-672045,12)," ",$ZD(2980013,9)," ",$ZD(21608)," ",$ZD(21609),!
; $ZDATE of a $HOROLOG text takes its day.
S H=$H W $ZD(H)=$ZD(+H)," ",$ZD("66841,45296",3),!
; The caller's template: the time shows the seconds of a $HOROLOG text,
; midnight for a day number; %C is the century.
W $ZD("66841,45296",15,"%A %#d %B %Y, %I:%M:%S %p"),!
W $ZD(66841,15,"%Y-%m-%d %H:%M:%S"),"|",$ZD(100000,15,"%d.%m.%Y %H:%M"),!
W $ZD(66841,15,"%C %y %j %w %U %W %% %q"),"|",$ZD(21608,15,"%C %a %b %h"),"|",$ZD(66841,15,""),"|",!
; $ZDATEH reads back every format it accepts.
F F=0:1:9,13,14 W $ZDH($ZD(66841,F),F)," "
W !
W $ZDATEH("02/29/2024")," ",$ZDH("Jan   2,  2024",5)," ",$ZDH("january 2, 2024",9)," ",$ZDH(20240102,8),!
; Round trips over a stretch of days in every format $ZDATEH reads.
S BAD=0 F F=0:1:9,13,14 F D=58070:1:58200,-672045,2980013 S:$ZDH($ZD(D,F),F)'=D BAD=BAD+1
W "dates bad: ",BAD,!
; Times.
W $ZTIME(0)," ",$ZT(86399)," ",$ZT(86400)," ",$ZT(45296,2)," ",$ZT(0,3)," ",$ZT(45000,4),!
W $ZTIMEH("23:59:60")," ",$ZTH("12:00:00AM",3)," ",$ZTH("12:30pm",4)," ",$ZTH("1:2:3"),!
S BAD=0 F F=1:1:4 F S=0:7:86399 S:$ZTH($ZT(S,F),F)'=$S(F#2:S,1:S-(S#60)) BAD=BAD+1
W "times bad: ",BAD,!
; Errors: a format outside the set and a missing template are FUNCTION; a
; day, a time or a text out of range is ILLEGAL VALUE; an over-long text M75.
W $ZD(66841,16),!
W $ZD(66841,15),!
W $ZD(2980014),!
W $ZD(-672046),!
W $ZD("66841,86401",15,"%H"),!
S T="" F I=1:1:16383 S T=T_"%B"
W $L($ZD(66841,15,T)),!
W $ZDH("02/30/2024"),!
W $ZDH("13/01/2024"),!
W $ZDH("01/02/2024 and more"),!
W $ZDH("Tue",11),!
W $ZT(-1),!
W $ZT(86401),!
W $ZT(0,5),!
W $ZTH("24:00:00"),!
W $ZTH("23:59:61"),!
W $ZTH("12:00",0),!
W "end",!
