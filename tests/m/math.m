; The $Z math functions: $ZABS and the kinds it keeps, $ZPI, the
; transcendental functions at known points, and the faults with their
; $ECODE and $ZERROR.
S $ET="W $EC,"" "",$ZE,! S $EC="""""
W $ZABS(-3)," ",$ZABS(3)," ",$ZABS("-2.5")," ",$ZABS("abc")," ",$ZABS(-1E20)," ",$ZABS(-2147483648)," ",$ZABS(-.001),!
W $ZPI," ",$ZPI*2," ",$ZPOWER(2,10)," ",$ZPOWER(2,-1)," ",$ZPOWER(9,.5),!
W $ZARCCOS(1)," ",$ZARCCOS(-1)=$ZPI," ",$ZARCSIN(1)*2=$ZPI," ",$ZARCTAN(1)*4=$ZPI," ",$ZARCCOS(.5),!
W $ZSIN(0)," ",$ZCOS(0)," ",$ZSIN($ZPI/6)," ",$ZCOS($ZPI/3)," ",$ZTAN($ZPI/4)," ",$ZSIN(1),!
W $ZCOT($ZPI/4)," ",$ZCSC($ZPI/2)," ",$ZSEC(0)," ",$ZSEC($ZPI)," ",$ZCOT(1),!
W $ZEXP(0)," ",$ZEXP(1)," ",$ZEXP(709)," ",$ZEXP(-708)," ",$ZEXP(-20),!
W $ZLN(1)," ",$ZLN($ZEXP(2))," ",$ZLOG(1000)," ",$ZLOG(.001)," ",$ZLN(10),!
W $ZSQR(16)," ",$ZSQR(2)," ",$ZSQR(0)," ",$ZSQR("6.25xyz")," ",$ZSQR(2)**2,!
; Faults: invalid operation, division by zero, overflow, underflow.
W $ZARCCOS(2)
W $ZARCSIN(-1.5)
W $ZSQR(-1)
W $ZLN(-1)
W $ZLN(0)
W $ZLOG(0)
W $ZCOT(0)
W $ZCSC(0)
W $ZEXP(710)
W $ZEXP(-746)
W $ZEXP(-709)
W $ZPOWER(0,0)
; After a fault the next computation is clean.
W $ZLN(1)," ",$ZSQR(4)," ",$ZEXP(1),!
W "end",!
