; $VIEW("DB"): blocks read and written through the cache, the maps, CRC
; tests and the read-only flag.
S $ET="U 0 W $EC,"" "",$ZE,! S $EC="""""
; A block read and written back unchanged keeps its bytes and its CRC holds.
S B=$V("DB",5,"%SYS",2) W $L(B),!
S X=$V("DB",6,"%SYS",2,B) W $E($V("DB",5,"%SYS",2),5,8192)=$E(B,5,8192),$V("DB",20,"%SYS",2),!
; Data shorter than a block: the rest is zero bytes; the CRC takes bytes 1-4.
S E=$V("DB",22,"%SYS")*128-1,X=$V("DB",6,"%SYS",E,"abcdefgh")
S C=$V("DB",5,"%SYS",E) W $E(C,5,8),$L($TR($E(C,9,8192),$C(0))),$V("DB",20,"%SYS",E),!
; Block numbers: not negative, inside the database.
S X=$V("DB",5,"%SYS",-1)
S X=$V("DB",5,"%SYS",E+1)
S X=$V("DB",6,"%SYS",E+1,"x")
; 7 to 10 only check their arguments; 11 always refuses; 14 does nothing.
W $V("DB",7,"%SYS",1),"|",$V("DB",10,"%SYS",E+1),"|",$V("DB",14),"|",!
S X=$V("DB",11,"%SYS",1,2)
; A block taken through the maps, given back and taken again.
S N=$V("DB",12,"%SYS",5) W N>2,N<E,!
S X=$V("DB",13,"%SYS",N) W $V("DB",12,"%SYS",5)=N,!
S X=$V("DB",12,"%SYS",9)
S X=$V("DB",13,"%SYS",0)
W $V("DB",21,"%SYS"),!
; The read-only flag: a SET is refused while it is on.
W $V("DB",24,"%SYS",1) S ^X=1
W $V("DB",24,"%SYS") S X=$V("DB",6,"%SYS",E,"x")
W $V("DB",24,"%SYS",0) S ^X=1 W " ",^X,!
S X=$V("DB",23,1) W $V("DB",24,"%SYS") S ^X=2
S X=$V("DB",23,0) S ^X=2 W ^X,!
W "end",!
